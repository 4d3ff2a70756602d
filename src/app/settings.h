#pragma once
// The settings record: every setting in force, each an observable value bound to one control.
//
// Threads: only the window thread writes a value or registers an observer; observers run on
// the window thread, inside the write. Reads (`get`, `text`, `snapshot`) may come from any
// thread: every value of a record shares the record's lock, so a worker never sees a value
// half-written.

#include <functional>
#include <mutex>
#include <vector>

#include <QString>

#include "jobs/job_types.h"
#include "jobs/whole_number.h"

namespace tessavo {

class ObservableValue {
public:
    using Observer = std::function<void()>;

    ObservableValue(const ObservableValue&) = delete;
    ObservableValue& operator=(const ObservableValue&) = delete;

    // Runs `observer` after every write, also a write of the value already held.
    void observe(Observer observer);

protected:
    explicit ObservableValue(std::mutex& lock) : lock_(lock) {}
    ~ObservableValue() = default;

    // Runs every observer, even when one throws; the first failure is rethrown afterwards.
    void notify();

    std::mutex& lock_;

private:
    std::vector<Observer> observers_;
};

class TextValue : public ObservableValue {
public:
    TextValue(std::mutex& lock, QString initial)
        : ObservableValue(lock), value_(std::move(initial)) {}
    QString get() const;
    void set(const QString& value);
    // The same, as an entry reads and writes a value held as text.
    QString text() const { return get(); }
    void set_text(const QString& text) { set(text); }

private:
    friend class SettingsRecord;
    QString value_;
};

// Held as the text the user typed and parsed on every read, so an entry may hold anything
// while it is being edited.
class WholeNumberValue : public ObservableValue {
public:
    WholeNumberValue(std::mutex& lock, const char* name, int initial);
    // The number the text stands for (parse_whole_number). Throws Error naming the field
    // for text that is no number.
    int get() const;
    QString text() const;
    void set(int value);
    void set_text(const QString& text);

private:
    friend class SettingsRecord;
    const char* name_;
    QString text_;
};

class BoolValue : public ObservableValue {
public:
    BoolValue(std::mutex& lock, bool initial) : ObservableValue(lock), value_(initial) {}
    bool get() const;
    void set(bool value);

private:
    friend class SettingsRecord;
    bool value_;
};

inline const QString ICO_MODE_MULTI = QStringLiteral("multi");
inline const QString ICO_MODE_SINGLE = QStringLiteral("single");

class SettingsRecord {
public:
    SettingsRecord() = default;
    SettingsRecord(const SettingsRecord&) = delete;
    SettingsRecord& operator=(const SettingsRecord&) = delete;

    // What a job reads before each file, taken under one lock. Never throws: when a
    // whole-number field holds no number, `convert_error` says so and the file about to be
    // converted fails with that reason.
    JobSettings snapshot() const;

    // What the image pipeline reads, taken under one lock. Throws Error naming the field
    // when a whole-number field holds no number.
    ConvertOptions convert_options() const;

private:
    // The fields the readers above need, copied under one hold of the lock.
    struct Fields {
        bool batch_mode, include_subdirs, overwrite, keep_ratio;
        QString quality, resize_w, resize_h, ico_mode;
    };
    Fields fields() const;
    ConvertOptions convert_options(const Fields& fields) const;

    mutable std::mutex lock_;

public:
    TextValue src_path{lock_, QString()};
    TextValue out_dir{lock_, QString()};
    TextValue target_fmt{lock_, QStringLiteral("ICO")};
    WholeNumberValue quality{lock_, "quality", 92};
    WholeNumberValue resize_w{lock_, "resize_w", 256};
    WholeNumberValue resize_h{lock_, "resize_h", 256};
    BoolValue keep_ratio{lock_, true};
    BoolValue batch_mode{lock_, false};
    TextValue ico_mode{lock_, ICO_MODE_MULTI};
    BoolValue include_subdirs{lock_, false};
    BoolValue overwrite{lock_, true};
    // Folder mode with an icon format: the folder's images make one icon (combine_icon).
    BoolValue combine_icon{lock_, false};
};

}  // namespace tessavo
