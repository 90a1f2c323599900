#pragma once
// The tag conventions of the engine: every key, writer, reader and naming rule.

#include "djcore/tags/apply.hpp"
#include "djcore/tags/comments.hpp"
#include "djcore/tags/container.hpp"
#include "djcore/tags/geob.hpp"
#include "djcore/tags/id3_frames.hpp"
#include "djcore/tags/mp4_atoms.hpp"
#include "djcore/tags/naming.hpp"
#include "djcore/tags/readers.hpp"
#include "djcore/tags/stem_tags.hpp"
#include "djcore/tags/tag_keys.hpp"
#include "djcore/tags/vorbis_tags.hpp"
#include "djcore/tags/writers.hpp"
