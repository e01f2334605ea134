#include "buffers/WaveBuffer.h"
