#pragma once
// A window's placement in the instance key, applied to and taken from a Qt
// top-level widget: the arithmetic of common/FormPlacement with the
// window's geometry and the primary screen. Sizes are the window's client
// size and positions its frame's top-left corner, which is what Qt restores
// exactly. GUI thread.

#include "platform/Result.h"

#include <string_view>

class QWidget;

namespace tv {

class InstanceKey;

// Size (for tag 15), position and state from the key.
void restoreWindowPlacement(QWidget& window, const InstanceKey& key, std::string_view name, int tag);

// Size and position (normal state only) and state into the key.
Status saveWindowPlacement(const QWidget& window, InstanceKey& key, std::string_view name);

} // namespace tv
