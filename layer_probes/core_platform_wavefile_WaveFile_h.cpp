#include "platform/wavefile/WaveFile.h"
