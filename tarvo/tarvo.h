// The Tarvo engine's public interface: what the games include. Each topic
// header adds its own line.
#pragma once

#include "tarvo/core/log.h"
#include "tarvo/core/memory.h"
