// SPDX-License-Identifier: MIT
// Between the engine's readings and the journal's.
#pragma once

#include "journal.h"
#include "modetable.h"

class DmmData;

namespace journal {

// The journal's copy of a reading, with its value also in the base unit and its instant with
// the offset of that moment.
Reading readingOf(const DmmData& data);

// A new reading as the decoder would have made it; the mode row is looked up in modes by the
// journaled key (null when the table has none). The caller owns the result.
DmmData* dmmDataOf(const Reading& reading, const ModeTable& modes);

} // namespace journal
