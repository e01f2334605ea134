#include "framework/SoundProcessor.h"
