#pragma once
// The designer's layout files ("current.xml", "default.xml"): the bytes of
// QMainWindow::saveState() in base64 inside a small XML document
//
//   <?xml version="1.0" encoding="UTF-8"?>
//   <DockLayout version="1">
//     <State encoding="base64">...</State>
//   </DockLayout>
//
// Written through a temporary file renamed over the old one, so a crash
// never leaves half a layout. Errors are texts for the log. Any thread.

#include "platform/Result.h"

#include <QByteArray>
#include <QString>

namespace tv {

class DockLayoutFile {
public:
    static constexpr const char* kCurrent = "current.xml";
    static constexpr const char* kDefault = "default.xml";
    static constexpr int kVersion = 1;

    static Status save(const QString& path, const QByteArray& state);
    // The state bytes; an error for a missing, unreadable or malformed file.
    static Result<QByteArray> load(const QString& path);
};

} // namespace tv
