/*
 * Builds, edits, words and transfers failure reasons, each a list of parts that pair a kind with
 * its arguments. One table, expanded from the same macro list as the Failure enum, gives each kind
 * its argument count and English text. Adding a part and reading one from a stream both check
 * against that count, and english() looks up the text and fills the arguments in. The stream
 * operators carry kinds and arguments rather than finished sentences, so the receiver can choose
 * its own wording.
 */
#include "engine/errors.h"

#include <cstring>

#include <QDataStream>

namespace tessavo {
namespace {

struct KindText {
    int arguments;
    const char* english;
};

constexpr KindText KINDS[] = {
#define TESSAVO_FAILURE_TEXT(name, arguments, english) {arguments, english},
    TESSAVO_FAILURES(TESSAVO_FAILURE_TEXT)
#undef TESSAVO_FAILURE_TEXT
};
// The table is indexed by the enum's value, so both must have the same length and order.
static_assert(std::size(KINDS) == size_t(Failure::Count));

// Needed before indexing KINDS, as a Failure may be cast from any integer read from a stream.
// Count itself is not a kind.
bool known(Failure kind) {
    return qint32(kind) >= 0 && qint32(kind) < qint32(Failure::Count);
}

}  // namespace

int failure_arguments(Failure kind) {
    return known(kind) ? KINDS[qint32(kind)].arguments : -1;
}

void Reason::add(Failure kind, QStringList arguments) {
    Q_ASSERT(failure_arguments(kind) == arguments.size());
    parts_.push_back({kind, std::move(arguments)});
}

Reason& Reason::then(const Reason& cause) {
    parts_.insert(parts_.end(), cause.parts_.begin(), cause.parts_.end());
    return *this;
}

bool Reason::names(const QString& subject) const {
    for (const ReasonPart& part : parts_)
        for (const QString& argument : part.arguments)
            if (argument.contains(subject)) return true;
    return false;
}

// For "a.png", a lone CannotOpen becomes "a.png: cannot open"; a reason with "a.png" inside any
// argument comes back unchanged.
Reason Reason::naming(const QString& subject) const {
    if (names(subject)) return *this;
    Reason named(Failure::Subject, {subject});
    return named.then(*this);
}

Reason Reason::renamed(const QString& subject, const QString& replacement) const {
    Reason out = *this;
    for (ReasonPart& part : out.parts_)
        for (QString& argument : part.arguments) argument.replace(subject, replacement);
    return out;
}

Reason Reason::without_subject(const QString& subject) const {
    Reason out = *this;
    // Only a leading Subject that equals the whole name is dropped, whereas names() also accepts a
    // part of an argument.
    if (!out.parts_.empty() && out.parts_.front().kind == Failure::Subject &&
        out.parts_.front().arguments.front() == subject)
        out.parts_.erase(out.parts_.begin());
    return out;
}

QString fill_in(const QString& text, const QStringList& arguments) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // One digit is read, so "%1x%2" with 3 and 4 gives "3x4", and "%10" is argument 1 followed
        // by "0". A placeholder without an argument stays as written.
        if (c == u'%' && i + 1 < text.size() && text[i + 1] >= u'1' && text[i + 1] <= u'9') {
            const qsizetype n = text[i + 1].unicode() - u'1';
            if (n < arguments.size()) {
                out += arguments[n];
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

// The kind is that of the part after the separator.
QString english_separator(Failure kind) {
    switch (kind) {
        case Failure::NextIconEntry:
        case Failure::NextIconEntryOfUnknownSize:
            return QStringLiteral("; ");
        case Failure::OtherEntriesWritten:
        case Failure::WithDetail:
            return QStringLiteral(" ");
        default:
            return QStringLiteral(": ");
    }
}

QString Reason::english() const {
    QString out;
    for (const ReasonPart& part : parts_) {
        if (!out.isEmpty()) out += english_separator(part.kind);
        // Reasons are read from a helper only when every kind is known; one made here of a
        // value that is no kind shows its arguments.
        out += known(part.kind)
                   ? fill_in(QString::fromUtf8(KINDS[qint32(part.kind)].english), part.arguments)
                   : part.arguments.join(u' ');
    }
    return out;
}

QDataStream& operator<<(QDataStream& out, const Reason& reason) {
    out << quint32(reason.parts_.size());
    for (const ReasonPart& part : reason.parts_) out << qint32(part.kind) << part.arguments;
    return out;
}

QDataStream& operator>>(QDataStream& in, Reason& reason) {
    reason.parts_.clear();
    quint32 count = 0;
    in >> count;
    // A part takes at least 8 bytes: no count the message cannot hold is believed.
    if (in.status() != QDataStream::Ok || count > 4096) {
        in.setStatus(QDataStream::ReadCorruptData);
        return in;
    }
    for (quint32 i = 0; i < count; ++i) {
        qint32 kind = 0;
        QStringList arguments;
        in >> kind >> arguments;
        if (in.status() != QDataStream::Ok) return in;
        // An unknown kind gives -1, which no list size equals, so this one test rejects both bad
        // kinds and wrong argument counts.
        if (failure_arguments(Failure(kind)) != arguments.size()) {
            reason.parts_.clear();
            in.setStatus(QDataStream::ReadCorruptData);
            return in;
        }
        reason.parts_.push_back({Failure(kind), std::move(arguments)});
    }
    return in;
}

Reason system_error(int error) {
    return Reason(Failure::SystemError,
                  {QString::number(error), QString::fromLocal8Bit(std::strerror(error))});
}

Reason current_failure() {
    try {
        // Rethrows the exception in flight to sort it by type, so a handler must be active or the
        // program terminates. Error is itself a std::exception and has to be caught first to keep
        // its parts.
        throw;
    } catch (const Error& e) {
        return e.reason();
    } catch (const std::bad_alloc&) {
        return Failure::OutOfMemory;
    } catch (const std::exception& e) {
        return Reason::text(QString::fromUtf8(e.what()));
    }
}

}  // namespace tessavo
