/*
 * Writes and reads the dock layout file. save wraps the window-state bytes as base64 text in a
 * versioned XML element and writes it through QSaveFile. load checks the root name and version,
 * takes the first State element and decodes it. Both report failures as texts for the log, and
 * load also refuses a state that decodes to no bytes.
 */
#include "designer/DockLayoutFile.h"

#include <QFile>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace tv {

namespace {
constexpr const char* kRoot = "DockLayout";
constexpr const char* kState = "State";
constexpr const char* kEncoding = "base64";
} // namespace

Status DockLayoutFile::save(const QString& path, const QByteArray& state)
{
    QSaveFile file(path);
    // QSaveFile writes into a temporary file; the old layout is replaced only when commit
    // succeeds.
    if (!file.open(QIODevice::WriteOnly))
        return fail("The layout file " + path.toStdString() + " cannot be written: " + file.errorString().toStdString());
    QXmlStreamWriter xml(&file);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(kRoot);
    xml.writeAttribute("version", QString::number(kVersion));
    xml.writeStartElement(kState);
    xml.writeAttribute("encoding", kEncoding);
    xml.writeCharacters(QString::fromLatin1(state.toBase64()));
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    // When the writer reports an error, commit is skipped, so the temporary file is dropped and
    // the old layout stays in place.
    if (xml.hasError() || !file.commit())
        return fail("The layout file " + path.toStdString() + " cannot be written: " + file.errorString().toStdString());
    return {};
}

Result<QByteArray> DockLayoutFile::load(const QString& path)
{
    const std::string name = path.toStdString();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail("The layout file " + name + " cannot be read: " + file.errorString().toStdString());
    QXmlStreamReader xml(&file);
    if (!xml.readNextStartElement() || xml.name() != QLatin1String(kRoot))
        return fail("The layout file " + name + " is not a dock layout");
    // A missing or non-numeric version reads as 0 and is refused like any other version but
    // kVersion.
    if (xml.attributes().value("version").toInt() != kVersion)
        return fail("The layout file " + name + " has a layout version this program does not know");
    // Elements other than State are skipped with their content, so extra elements do not stop the
    // read; the first State element found decides the result.
    while (xml.readNextStartElement()) {
        if (xml.name() != QLatin1String(kState)) {
            xml.skipCurrentElement();
            continue;
        }
        if (xml.attributes().value("encoding") != QLatin1String(kEncoding))
            return fail("The layout file " + name + " holds its state in an unknown encoding");
        const QString text = xml.readElementText();
        if (xml.hasError())
            break;
        // Any stray character fails the decode instead of being dropped. trimmed first removes
        // surrounding blanks and line breaks that the decoder would otherwise reject.
        auto decoded = QByteArray::fromBase64Encoding(text.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded || decoded.decoded.isEmpty())
            return fail("The layout file " + name + " holds no readable state");
        return decoded.decoded;
    }
    // Reached when the root holds no State element, or when the reader stopped at an error while
    // looking for one.
    if (xml.hasError())
        return fail("The layout file " + name + " is not well-formed XML: " + xml.errorString().toStdString());
    return fail("The layout file " + name + " holds no state");
}

} // namespace tv
