#include "buffers/WaveFileEndpoints.h"
