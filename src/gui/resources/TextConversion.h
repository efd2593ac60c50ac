#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace obrix {

// The records' texts are 8-bit characters, one byte each, as the files and
// the command line hold them.
inline QString fromRecordText(std::string_view s) {
    return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}
inline std::string toRecordText(const QString& s) {
    return s.toLatin1().toStdString();
}

// Paths are in the file system's own encoding.
inline QString fromPathText(std::string_view s) {
    return QString::fromLocal8Bit(s.data(), static_cast<qsizetype>(s.size()));
}
inline std::string toPathText(const QString& s) {
    return s.toLocal8Bit().toStdString();
}

} // namespace obrix
