#pragma once
// Mixxx's library database: connection scope, playlists, export records and track edits.

#include "djcore/mixxxdb/club.hpp"
#include "djcore/mixxxdb/comments.hpp"
#include "djcore/mixxxdb/connection.hpp"
#include "djcore/mixxxdb/export_records.hpp"
#include "djcore/mixxxdb/grid_edits.hpp"
#include "djcore/mixxxdb/grid_rows.hpp"
#include "djcore/mixxxdb/key_ids.hpp"
#include "djcore/mixxxdb/library.hpp"
#include "djcore/mixxxdb/ordering.hpp"
#include "djcore/mixxxdb/playlists.hpp"
#include "djcore/mixxxdb/relocate.hpp"
#include "djcore/mixxxdb/resync.hpp"
#include "djcore/mixxxdb/stems.hpp"
