#include "effects/Equalizer.h"
