// The runtime kit in one include.
#pragma once

#include "kit/buf.h"
#include "kit/file.h"
#include "kit/lock.h"
#include "kit/log.h"
#include "kit/maps.h"
#include "kit/mem.h"
#include "kit/path.h"
#include "kit/utf.h"
#include "kit/workers.h"
