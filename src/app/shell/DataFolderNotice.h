#pragma once
// What a start tells the user when the library's folder cannot be written: where the changes go
// instead, or that they go nowhere.
#include <QString>
#include <optional>

namespace DataFolderNotice {

// Nothing when the folder takes writes, or is missing and can be made.
std::optional<QString> of(const QString& dataFolder);

} // namespace DataFolderNotice
