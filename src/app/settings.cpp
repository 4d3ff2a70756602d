/*
 * Stores settings behind one shared mutex and tells observers about writes. A setter stores its
 * value under the lock, releases it, then runs the observers on the calling thread. Readers copy
 * under the same lock, and whole numbers are parsed from such a copy. SettingsRecord copies
 * several fields in one hold, so a job's settings come from one moment even while the window goes
 * on writing.
 */
#include "app/settings.h"

#include <exception>

#include "engine/errors.h"

namespace tessavo {

void ObservableValue::observe(Observer observer) {
    observers_.push_back(std::move(observer));
}

void ObservableValue::notify() {
    // A copy, so that an observer may register further observers while it runs.
    const std::vector<Observer> observers = observers_;
    std::exception_ptr first_failure;
    for (const Observer& observer : observers) {
        try {
            observer();
        } catch (const std::exception&) {
            if (!first_failure) first_failure = std::current_exception();
        }
    }
    if (first_failure) std::rethrow_exception(first_failure);
}

QString TextValue::get() const {
    std::lock_guard guard(lock_);
    return value_;
}

void TextValue::set(const QString& value) {
    {
        std::lock_guard guard(lock_);
        value_ = value;
    }
    // The guard's scope has ended: an observer that reads this record would otherwise lock the
    // same non-recursive mutex twice.
    notify();
}

WholeNumberValue::WholeNumberValue(std::mutex& lock, const char* name, int initial)
    : ObservableValue(lock), name_(name), text_(QString::number(initial)) {}

int WholeNumberValue::get() const {
    return parse_whole_number(text(), name_);
}

QString WholeNumberValue::text() const {
    std::lock_guard guard(lock_);
    return text_;
}

void WholeNumberValue::set(int value) {
    set_text(QString::number(value));
}

void WholeNumberValue::set_text(const QString& text) {
    {
        std::lock_guard guard(lock_);
        text_ = text;
    }
    notify();
}

bool BoolValue::get() const {
    std::lock_guard guard(lock_);
    return value_;
}

void BoolValue::set(bool value) {
    {
        std::lock_guard guard(lock_);
        value_ = value;
    }
    notify();
}

SettingsRecord::Fields SettingsRecord::fields() const {
    // Reads the members directly, as a friend, because calling get() or text() here would lock the
    // held mutex again.
    std::lock_guard guard(lock_);
    return {batch_mode.value_, include_subdirs.value_, overwrite.value_, keep_ratio.value_,
            quality.text_,     resize_w.text_,         resize_h.text_,   ico_mode.value_};
}

ConvertOptions SettingsRecord::convert_options(const Fields& fields) const {
    ConvertOptions options;
    options.quality = parse_whole_number(fields.quality, quality.name_);
    options.resize_w = parse_whole_number(fields.resize_w, resize_w.name_);
    options.resize_h = parse_whole_number(fields.resize_h, resize_h.name_);
    options.keep_ratio = fields.keep_ratio;
    // Text other than "single" counts as Multi.
    options.ico_mode = fields.ico_mode == ICO_MODE_SINGLE ? IcoMode::Single : IcoMode::Multi;
    return options;
}

ConvertOptions SettingsRecord::convert_options() const {
    return convert_options(fields());
}

JobSettings SettingsRecord::snapshot() const {
    const Fields now = fields();
    JobSettings settings;
    settings.batch_mode = now.batch_mode;
    settings.include_subdirs = now.include_subdirs;
    settings.overwrite = now.overwrite;
    try {
        settings.convert = convert_options(now);
    } catch (const Error& e) {
        // When parsing throws, settings.convert keeps its defaults. Only the first bad field is
        // reported, in the order quality, width, height.
        settings.convert_error = e.reason();
    }
    return settings;
}

}  // namespace tessavo
