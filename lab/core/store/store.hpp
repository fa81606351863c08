#pragma once

// The results store of a run directory DIR. Each worker writes the runs it finishes into a part
// file of its own under DIR/parts, first as a temporary file, renamed to NUMBER-LEVEL-CRC.csv
// once its rows are on the disk (parts.hpp); parts of one level are folded into one of the next
// level once there are FOLD_COUNT of them. The index (index.hpp) knows where the rows of every
// complete run lie. Once every run is complete the rows are assembled in canonical order into
// DIR/runs.csv and DIR/final.csv under temporary names and renamed into place, and DIR/parts is
// removed (assembly.hpp).
//
// A crash leaves in DIR/parts complete parts, each proved by the CRC in its name, besides
// temporary files (a part being written, a fold under way) and, in the middle of a fold, both
// the old parts and the new one: the next session (--resume) removes the temporary files,
// indexes the complete parts and runs only what is missing. A crash during assembly leaves the
// results' temporary files, removed by the next session, and the parts, assembled again.

#include "lab/core/store/assembly.hpp"
#include "lab/core/store/index.hpp"
#include "lab/core/store/parts.hpp"
