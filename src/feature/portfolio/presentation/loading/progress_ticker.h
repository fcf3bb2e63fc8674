#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>

namespace vellora {

// The periodic tick behind the loading screen's progress figure. The screen asks a
// factory for one, so that tests can drive the ticks by hand instead of waiting ten
// real seconds.
class ProgressTicker : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;

signals:
    void tick();
};

using ProgressTickerFactory = std::function<std::unique_ptr<ProgressTicker>()>;

// Ticks every period on a precise timer: the figure must not reach 100 % early because
// coarse timers may fire up to 5 % early.
class TimerTicker final : public ProgressTicker
{
    Q_OBJECT

public:
    explicit TimerTicker(std::chrono::milliseconds period);

    void start() override { m_timer.start(); }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
};

// Makes TimerTickers with the given period.
ProgressTickerFactory timerTickers(std::chrono::milliseconds period);

} // namespace vellora
