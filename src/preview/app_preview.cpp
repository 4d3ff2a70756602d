// The preview panel of the right pane.
#include "app/icon_converter_app.h"

#include <QWidget>

namespace tessavo {

void IconConverterApp::_build_right(QWidget* parent) {
    // The panel's canvases come later; the pane already takes its share of the width.
    (void)parent;
}

void IconConverterApp::_update_preview() {}

}  // namespace tessavo
