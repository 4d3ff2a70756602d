#pragma once
// Binds a control to a settings value: the control shows the value after every write, and
// an edit by the user writes the value back. Programmatic changes of a control made here
// never echo back into the value, so a write notifies its observers exactly once.
// Window thread only.

#include <concepts>
#include <functional>

#include <QString>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QRadioButton;
class QSlider;

namespace tessavo {

class BoolValue;
class TextValue;
class WholeNumberValue;

// A value held as text: a TextValue, or a WholeNumberValue as the user typed it.
template <class Value>
concept HeldAsText = requires(Value& value, const QString& text) {
    { value.text() } -> std::convertible_to<QString>;
    value.set_text(text);
};

template <HeldAsText Value>
void bind(QLineEdit* entry, Value& value);
void bind(QCheckBox* check, BoolValue& value);
void bind(QSlider* slider, WholeNumberValue& value);
// Selects `choice` in the value when the user checks the button.
void bind(QRadioButton* radio, TextValue& value, const QString& choice);
// The user's choice of an entry writes the value; `chosen` then runs (after the write).
void bind(QComboBox* combo, TextValue& value, std::function<void()> chosen);

}  // namespace tessavo
