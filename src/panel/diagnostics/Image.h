#pragma once
// A picture filling its window, stretched or scaled in proportion.
#include <QPixmap>
#include <QWidget>

class TImage : public QWidget {
    Q_OBJECT
public:
    explicit TImage(QWidget* parent = nullptr);
    void SetPicture(const QPixmap& picture);
    const QPixmap& Picture() const { return picture; }
    // Stretch fills the whole area; Proportional keeps the picture's shape.
    bool Stretch = false;
    bool Proportional = false;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap picture;
};
