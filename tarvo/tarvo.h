// The Tarvo engine's public interface: what the games include. Each topic
// header adds its own line.
#pragma once

#include "tarvo/core/engine.h"
#include "tarvo/core/log.h"
#include "tarvo/core/main_window.h"
#include "tarvo/core/memory.h"
#include "tarvo/core/data_stream.h"
#include "tarvo/core/geometry.h"
#include "tarvo/core/handles.h"
#include "tarvo/core/helpers.h"
#include "tarvo/core/random.h"
#include "tarvo/core/ring_buffer.h"
#include "tarvo/core/text_rules.h"
#include "tarvo/core/file_access.h"
#include "tarvo/core/archive.h"
#include "tarvo/core/clock.h"
#include "tarvo/image/color_format.h"
#include "tarvo/image/basic_image.h"
#include "tarvo/image/pixel_convert.h"
#include "tarvo/image/picture_loader.h"
