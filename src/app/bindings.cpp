/*
 * Ties Qt controls to settings values in both directions. Each bind copies the value into the
 * control, connects a user signal that writes the value through run_guarded, and registers an
 * observer that shows later writes. Slots and observers keep a reference to the value, so it must
 * outlive them.
 */
#include "app/bindings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>

#include "app/guarded.h"
#include "app/settings.h"

namespace tessavo {

namespace {
// Runs `show` with the control's signals blocked, while the control still exists.
template <class Widget, class Show>
void show_on(const QPointer<Widget>& control, Show show) {
    // Observers are not removed when their control is destroyed; the QPointer is null by then and
    // the call does nothing.
    if (!control) return;
    const QSignalBlocker blocker(control.data());
    show(control.data());
}
}  // namespace

template <HeldAsText Value>
void bind(QLineEdit* entry, Value& value) {
    entry->setText(value.text());
    QObject::connect(entry, &QLineEdit::textEdited, entry, [&value](const QString& text) {
        run_guarded("entry edit", [&] { value.set_text(text); });
    });
    value.observe([entry = QPointer(entry), &value] {
        show_on(entry, [&](QLineEdit* e) {
            const QString text = value.text();
            // setText moves the cursor to the end. While the user types, the value already holds
            // the field's text, so skipping equal text leaves the cursor in place.
            if (e->text() != text) e->setText(text);
        });
    });
}
// The template body is visible only in this source file, so each value type used with a line edit
// needs an instantiation here, or linking fails.
template void bind(QLineEdit* entry, TextValue& value);
template void bind(QLineEdit* entry, WholeNumberValue& value);

void bind(QCheckBox* check, BoolValue& value) {
    check->setChecked(value.get());
    QObject::connect(check, &QCheckBox::clicked, check, [&value](bool checked) {
        run_guarded("check button", [&] { value.set(checked); });
    });
    value.observe([check = QPointer(check), &value] {
        show_on(check, [&](QCheckBox* c) { c->setChecked(value.get()); });
    });
}

void bind(QSlider* slider, WholeNumberValue& value) {
    // Set before the connection exists, so the starting position is not written back. The slider
    // clamps to its range: with a maximum of 100, a value of 150 shows as 100 and stays 150.
    slider->setValue(value.get());
    // valueChanged covers dragging, clicks on the groove and the keyboard alike; the
    // observer below blocks it, so only the user's moves arrive here.
    QObject::connect(slider, &QSlider::valueChanged, slider, [&value](int position) {
        run_guarded("slider", [&] { value.set(position); });
    });
    value.observe([slider = QPointer(slider), &value] {
        show_on(slider, [&](QSlider* s) { s->setValue(value.get()); });
    });
}

void bind(QRadioButton* radio, TextValue& value, const QString& choice) {
    radio->setChecked(value.get() == choice);
    QObject::connect(radio, &QRadioButton::clicked, radio, [&value, choice](bool checked) {
        if (checked) run_guarded("radio button", [&] { value.set(choice); });
    });
    value.observe([radio = QPointer(radio), &value, choice] {
        show_on(radio, [&](QRadioButton* r) {
            // Unchecking one exclusive radio button directly is refused by Qt; checking
            // the other one of the pair does it.
            if (value.get() == choice) r->setChecked(true);
        });
    });
}

void bind(QComboBox* combo, TextValue& value, std::function<void()> chosen) {
    // findText gives -1 for a text that is not in the list, which leaves the combo box with no
    // selection. The entries must therefore be added before binding.
    combo->setCurrentIndex(combo->findText(value.get()));
    QObject::connect(combo, &QComboBox::activated, combo,
                     [combo, &value, chosen = std::move(chosen)](int index) {
                         // One guard covers both steps: if the write throws, `chosen` does not
                         // run. Picking the current entry again also emits activated, so both
                         // steps repeat.
                         run_guarded("format choice", [&] {
                             value.set(combo->itemText(index));
                             if (chosen) chosen();
                         });
                     });
    value.observe([combo = QPointer(combo), &value] {
        show_on(combo, [&](QComboBox* c) { c->setCurrentIndex(c->findText(value.get())); });
    });
}

}  // namespace tessavo
