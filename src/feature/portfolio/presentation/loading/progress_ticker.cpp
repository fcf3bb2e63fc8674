/*
 * Passes on the timeouts of a repeating precise timer as ticks; the factory returns a new ticker
 * on each call, not yet started.
 */
#include "feature/portfolio/presentation/loading/progress_ticker.h"

namespace vellora {

TimerTicker::TimerTicker(std::chrono::milliseconds period)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(period);
    connect(&m_timer, &QTimer::timeout, this, &ProgressTicker::tick);
}

ProgressTickerFactory timerTickers(std::chrono::milliseconds period)
{
    return [period] { return std::make_unique<TimerTicker>(period); };
}

} // namespace vellora
