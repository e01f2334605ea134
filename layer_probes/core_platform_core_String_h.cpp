#include "platform/core/String.h"
