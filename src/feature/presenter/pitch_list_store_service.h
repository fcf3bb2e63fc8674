#pragma once

#include "base/json.h"
#include "store/box.h"

#include <QString>
#include <memory>
#include <optional>

namespace vellora {

// Keeps each account's pitch lists in the "pitchlists" box, one entry per account. The
// account is named by its e-mail address (trimmed, case ignored); the key holds a digest of
// it, so the box file never spells out who signed in. The project box is not touched: its
// emptying at every sign-in leaves the lists alone, and only logout removes them.
class PitchListStoreService
{
public:
    explicit PitchListStoreService(std::shared_ptr<Box> box);

    // The stored value for the account, or nothing when it has none.
    std::optional<Json> lists(const QString &account) const;
    // Replaces the account's value; false (and a console line) when the write failed, in
    // which case the box still holds the previous value.
    bool storeLists(const QString &account, Json value);
    // Removes every account's lists (logout).
    bool clear();

    static BoxKey keyFor(const QString &account);

private:
    std::shared_ptr<Box> m_box;
};

} // namespace vellora
