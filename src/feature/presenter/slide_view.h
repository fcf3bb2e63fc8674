#pragma once

#include "feature/presenter/slide_deck.h"
#include "media/video_player_screen.h"

#include <QPointer>
#include <QWidget>
#include <optional>

namespace vellora {

class SlideImages;

// Draws one slide on the dark presentation background, from the project's text and the
// pictures that SlideImages has: the text shows at once, a picture that is not here yet
// leaves its box empty until it arrives. On a video slide the video plays in the
// picture's box when playing video is allowed (the audience's view, not the console's).
class SlideView final : public QWidget
{
    Q_OBJECT

public:
    explicit SlideView(SlideImages *images, QWidget *parent = nullptr);
    ~SlideView() override;

    void setSlide(std::optional<Slide> slide, DeckOptions options);
    const std::optional<Slide> &slide() const { return m_slide; }
    void setPlaysVideo(bool plays);
    VideoPlayerScreen *video() const { return m_video; }
    // Fits the slide's pictures to this view's boxes ahead of time, so that showing it
    // later only copies pixels.
    void prepare(const Slide &slide);
    // Whether every picture the slide shows is drawn (none missing or loading).
    bool isComplete() const;

    // The boxes of the slide's parts, for this view's size.
    struct Boxes
    {
        QRectF picture;
        QRectF logo;
        QRectF text;
        QRectF caption;
    };
    static Boxes boxesFor(Slide::Kind kind, QSizeF size);

    // The fonts of a slide's texts on a screen this high.
    enum class TextRole { Title, Client, Body, Chip };
    static QFont textFont(TextRole role, qreal screenHeight);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void onImageArrived(const QString &address);
    void syncVideo();
    void paintPicture(QPainter &painter, const QString &address, const QRectF &box, bool cover);
    // No picture at this address, or one that could not be had.
    bool isUnavailable(const QString &address) const;
    void paintProjectText(QPainter &painter, const QRectF &box);
    void paintCaption(QPainter &painter, const QRectF &box);

    SlideImages *m_images;
    std::optional<Slide> m_slide;
    DeckOptions m_options;
    bool m_playsVideo = false;
    QPointer<VideoPlayerScreen> m_video;
};

} // namespace vellora
