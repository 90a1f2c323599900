#pragma once
// Mixxx's beats blob and cue primitives.

#include "djcore/beats/blob.hpp"
#include "djcore/beats/cues.hpp"
#include "djcore/beats/varint.hpp"
