/*
 * Clears both flags on every push button found under the window, at any depth.
 */
#include "shared/ui/NoDefaultButtons.h"

#include <QPushButton>

void NoDefaultButtons(QWidget* window) {
    for (QPushButton* button : window->findChildren<QPushButton*>()) {
        button->setDefault(false);
        button->setAutoDefault(false);
    }
}
