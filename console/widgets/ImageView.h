#pragma once

#include <QIcon>
#include <QWidget>

namespace kp {

// Shows one image, drawn at paint time so that vector images stay crisp at any size and scale.
// Its accessible name is the image's name (what a screen reader says for it).
class ImageView : public QWidget {
    Q_OBJECT
public:
    explicit ImageView(QWidget* parent);

    void setImage(const QIcon& image, const QString& name);
    [[nodiscard]] QSize sizeHint() const override { return {64, 64}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QIcon image_;
};

} // namespace kp
