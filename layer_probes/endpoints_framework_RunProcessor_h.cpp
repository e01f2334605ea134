#include "framework/RunProcessor.h"
