#include "denoise/FFTFast.h"
