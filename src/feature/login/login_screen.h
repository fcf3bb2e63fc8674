#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>

class QLabel;
class QLineEdit;
class QScrollArea;
class QSpacerItem;
class QVBoxLayout;

namespace vellora {

class CircularProgressIndicator;
class CustomButton;
class HelpTooltip;
class HelpTooltipController;
class InfoIcon;
class LoginBloc;
class OutlinedField;

// The "/login" screen: one white card on the dark background with the e-mail and access
// code fields. "Login" checks both fields and sends them to the LoginBloc; on LoginSuccess
// the screen stores the two texts exactly as typed and goes to "/loadingScreen"; every
// problem is a red notice. The information icon opens a help bubble.
class LoginScreen final : public QWidget
{
    Q_OBJECT

public:
    explicit LoginScreen(std::shared_ptr<LoginBloc> bloc, QWidget *parent = nullptr);
    ~LoginScreen() override;

    HelpTooltipController *tooltipController() const { return m_tooltipController; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void buildLayout();
    void applyScale();
    void onLoginPressed();
    void onStateChanged();
    void renderSignInControl();
    void hideHelpBubble();
    void addGap(double designHeight);

    std::shared_ptr<LoginBloc> m_bloc;
    HelpTooltipController *m_tooltipController;

    QScrollArea *m_scroll = nullptr;
    QWidget *m_card = nullptr;
    QVBoxLayout *m_cardLayout = nullptr;
    QLabel *m_logo = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_instructions = nullptr;
    QLabel *m_instructionsEnd = nullptr;
    HelpTooltip *m_tooltip = nullptr;
    InfoIcon *m_infoIcon = nullptr;
    QLabel *m_emailLabel = nullptr;
    OutlinedField *m_emailField = nullptr;
    QLineEdit *m_email = nullptr;
    QLabel *m_accessCodeLabel = nullptr;
    OutlinedField *m_accessCodeField = nullptr;
    QLineEdit *m_accessCode = nullptr;
    CustomButton *m_loginButton = nullptr;
    CircularProgressIndicator *m_progress = nullptr;
    // Vertical gaps in design heights, re-applied when the scale changes.
    QList<std::pair<QSpacerItem *, double>> m_gaps;
};

} // namespace vellora
