#pragma once
// The entries of the matrix's source menu and which of them carries the
// radio mark, without any widget. GUI thread.

#include <string>
#include <vector>

namespace tv {

class DesignerEngine;
class TMemIniFile;

struct SourceMenuEntry {
    std::string caption;
    int tag = 0; // 0: automatic rotation; k: source k
};

// "Automatic" (tag 0), then one entry per source 1 to Sources Count of the
// image (at most kMaxDesignerSources) captioned with its Title, or with its
// number when the title is missing or empty.
std::vector<SourceMenuEntry> sourceMenuEntries(const TMemIniFile& image);

// The position of the entry to mark when the menu opens over a cell that
// shows player number cellNumber (0: none): the source the engine has pinned
// to the player shown at wall position cellNumber - 1 (position 0 for
// automatic rotation). -1 when nothing is to be marked: no number, no
// running player there, or a pinned source beyond the entries.
int markedSourceEntry(int cellNumber, const DesignerEngine& engine, int entries);

} // namespace tv
