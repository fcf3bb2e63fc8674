/*
 * Stores the window size behind the scaling factors; an empty or unchanged size emits nothing.
 */
#include "core/screen_util.h"

namespace vellora {

ScreenUtil &ScreenUtil::instance()
{
    static ScreenUtil util;
    return util;
}

void ScreenUtil::setWindowSize(const QSizeF &size)
{
    if (size == m_size || size.isEmpty())
        return;
    m_size = size;
    emit metricsChanged();
}

} // namespace vellora
