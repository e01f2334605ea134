// The platform core in one include: types, runtime classes, strings,
// exceptions, files and archives, synchronisation, threads and messages.
#pragma once

#include "platform/core/Archive.h"
#include "platform/core/Exception.h"
#include "platform/core/File.h"
#include "platform/core/MessageSink.h"
#include "platform/core/Object.h"
#include "platform/core/String.h"
#include "platform/core/StringTable.h"
#include "platform/core/Sync.h"
#include "platform/core/Thread.h"
#include "platform/core/Types.h"
