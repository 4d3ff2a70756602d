#pragma once

#include <cstdio>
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
    int workers = 0;     // 0: one per core
    bool quiet = false;  // only the summary line
    // One icon from all the sources, written to combine_dir/combine_name (empty: named after
    // the first source).
    bool combine = false;
    QString combine_dir, combine_name;
};

// Parses the command line, its arguments decoded by decode_file_name, so that a path with
// any bytes names its file; `file_lists` is where "--files-from -" reads (standard input in
// use). Returns the request, or nothing after printing help, the version or a usage error;
// `exit_code` then says how to end (0 for help/version, 2 for a usage error).
std::optional<CliRequest> parse_cli(const QStringList& arguments, int& exit_code,
                                    std::FILE* standard_input = stdin);

}  // namespace tessavo
