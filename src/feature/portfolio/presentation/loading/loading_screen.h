#pragma once

#include "feature/portfolio/presentation/loading/progress_ticker.h"

#include <QWidget>
#include <chrono>
#include <memory>

class QLabel;
class QVBoxLayout;

namespace vellora {

class CustomButton;
class ProjectBloc;
class SegmentedProgressBar;

// The "/loadingScreen" screen, shown after sign-in while the first download runs.
//
//   first frame ──► ProjectFetch(isRefresh false, isFirstLoad true), ticker started
//   every tick  ──► state ProjectError: +3 %; at 30 % or more back to 0 and stop
//                   otherwise +1 % (up to 100 %); at 100 % with the state no longer
//                   ProjectLoading: stop and go to "/home"
//   Retry       ──► after the current frame: ProjectFetch again and a new ticker
//
// The figure is a timer, not a measure of the download: it takes ten seconds to reach
// 100 %. The card shows the error content whenever the state is ProjectError.
class LoadingScreen final : public QWidget
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds tickPeriod { 100 };

    // tickers: where the periodic ticks come from; by default a precise 100 ms timer.
    explicit LoadingScreen(std::shared_ptr<ProjectBloc> bloc, ProgressTickerFactory tickers = {},
        QWidget *parent = nullptr);
    ~LoadingScreen() override;

    // 0 to 1.
    double progress() const { return m_hundredths / 100.0; }
    // "0%" to "100%".
    QString percentageText() const;
    bool isTicking() const;

    // Starts a new ticker; one that still runs is stopped and dropped first, so that at
    // most one ever runs.
    void startLoading();
    // Schedules the first-download event and startLoading() for after the current
    // frame. Presses before that moment share the one scheduled retry.
    void onRetry();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void buildLayout();
    void applyScale();
    void tick();
    void render();
    void sendFirstDownload();
    void stopTicker();

    std::shared_ptr<ProjectBloc> m_bloc;
    ProgressTickerFactory m_tickers;
    std::unique_ptr<ProgressTicker> _timer;
    // The figure in hundredths: adding 0.01 a hundred times in floating point does not
    // land on 1.0, and the move to "/home" waits for exactly that.
    int m_hundredths = 0;
    bool m_started = false;
    bool m_downloadSent = false;
    bool m_retryScheduled = false;
    bool m_pausedWhileHidden = false;

    QWidget *m_card = nullptr;
    QVBoxLayout *m_cardLayout = nullptr;
    QLabel *m_logo = nullptr;
    QWidget *m_counting = nullptr;
    QLabel *m_waitTitle = nullptr;
    QLabel *m_waitText = nullptr;
    SegmentedProgressBar *m_bar = nullptr;
    QLabel *m_percentage = nullptr;
    QWidget *m_error = nullptr;
    QLabel *m_errorTitle = nullptr;
    QLabel *m_errorText = nullptr;
    CustomButton *m_retry = nullptr;
};

} // namespace vellora
