#pragma once

#include <optional>

#include <QString>
#include <QStringList>

#include "decode/decode_client.h"
#include "jobs/job_types.h"

namespace tessavo {

struct CliRequest {
    JobRequest job;
    JobSettings settings;
    DecodeLimits limits;
};

// Parses the command line. Returns the request, or nothing after printing help, the
// version or a usage error; `exit_code` then says how to end (0 for help/version, 2 for a
// usage error).
std::optional<CliRequest> parse_cli(const QStringList& arguments, int& exit_code);

}  // namespace tessavo
