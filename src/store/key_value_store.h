#pragma once

#include "store/box.h"
#include "store/store_error.h"

#include <QHash>
#include <QString>
#include <expected>
#include <memory>

namespace vellora {

// Named boxes in one home directory. Each box lives in "<name>.box" there, with
// "<name>.lock" held while it is open and "<name>.boxc" as the target of a compaction.
class KeyValueStore final
{
public:
    static inline const QString dataExtension = QStringLiteral(".box");
    static inline const QString compactionExtension = QStringLiteral(".boxc");
    static inline const QString lockExtension = QStringLiteral(".lock");

    KeyValueStore() = default;
    explicit KeyValueStore(const QString &homeDirectory) { setHomeDirectory(homeDirectory); }
    Q_DISABLE_COPY_MOVE(KeyValueStore)

    // A trailing separator is dropped; the directory is created when a box is opened.
    void setHomeDirectory(const QString &path);
    QString homeDirectory() const { return m_home; }

    // Opens the box (its name lower-cased), or returns it when this store has it open.
    // AlreadyLocked means another process holds it; nothing on disk was touched then.
    std::expected<std::shared_ptr<Box>, StoreError> openBox(const QString &name);
    // The open box of that name, or null.
    std::shared_ptr<Box> box(const QString &name) const;

    // The name under which a box file is opened: "<name>" of "<dir>/<name>.box".
    static bool isValidBoxName(const QString &name);

private:
    QString m_home;
    QHash<QString, std::weak_ptr<Box>> m_boxes;
};

} // namespace vellora
