/*
 * Writes a document to a scratch file, runs an outside parser on it through the shell, and hands
 * back what the parser printed. The three checks differ in the command they give run_on_document
 * and in how they use its status: any status but zero is turned into text, so a caller needs to
 * look only at the returned string.
 */
#include "testing/metrics.h"

#include <cstdio>
#include <fstream>

#include <sys/wait.h>
#include <unistd.h>

#include "testing/temp_spool.h"

namespace {

// A failure inside the try is printed as a line that starts with "error:", and the script still
// ends with status 0. The ValueError for a group_hex that decodes well passes the inner except,
// which takes only UnicodeDecodeError, and reaches the outer one. A value prints as a whole
// number, 3.0 as 3, but as "float" when it has a fraction or the sample's name contains "seconds".
const char* const reader = R"(import sys
from prometheus_client.parser import text_string_to_metric_families
try:
    text = open(sys.argv[1], 'rb').read().decode('utf-8')
    seen = set()
    for family in text_string_to_metric_families(text):
        if family.type != 'gauge' or not family.documentation or not family.name.startswith('spindrel_'):
            raise ValueError('family %s: type %s, help %r' % (family.name, family.type, family.documentation))
        for sample in family.samples:
            labels = dict(sample.labels)
            key = (sample.name, tuple(sorted(labels.items())))
            if key in seen:
                raise ValueError('twice: %r' % (key,))
            seen.add(key)
            group = '-'
            if 'group_hex' in labels:
                group = labels.pop('group_hex')
                try:
                    bytes.fromhex(group).decode('utf-8')
                    raise ValueError('group_hex of a valid name: ' + group)
                except UnicodeDecodeError:
                    pass
                labels.pop('group')
            elif 'group' in labels:
                group = labels.pop('group').encode('utf-8').hex()
            rest = ','.join('%s=%s' % item for item in sorted(labels.items())) or '-'
            value = sample.value
            shown = str(int(value)) if value == int(value) and 'seconds' not in sample.name else 'float'
            print(sample.name, group, rest, shown)
except Exception as e:
    print('error:', e)
)";

// Runs `command` with the document in a scratch file as its last argument; what it printed, and
// its status.
std::string run_on_document(const std::string& command, const std::string& text, int& status)
{
    std::string dir = make_scratch_dir("metrics");
    std::string doc = dir + "/doc.prom";
    // The unnamed stream closes at the end of the statement, so the file is complete before the
    // command starts.
    std::ofstream(doc, std::ios::binary) << text;
    std::ofstream(dir + "/reader.py", std::ios::binary) << reader;
    std::string line = command;
    std::size_t at = line.find("READER");
    if (at != std::string::npos)
        line.replace(at, 6, dir + "/reader.py");
    line += " " + doc + " 2>&1";
    std::string out;
    status = -1;
    if (FILE* p = ::popen(line.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
            out.append(buffer, n);
        // This is the raw wait status, not the exit code: a command that exits with 1 gives 256
        // here.
        status = ::pclose(p);
    }
    remove_tree(dir);
    return out;
}

} // namespace

bool metrics_parsers_ready()
{
    return ::access("/usr/bin/promtool", X_OK) == 0 &&
           std::system("/usr/bin/python3 -c 'import prometheus_client.parser' 2>/dev/null") == 0;
}

std::string parse_metrics(const std::string& text)
{
    int status;
    std::string out = run_on_document("/usr/bin/python3 READER", text, status);
    if (status != 0)
        return "error: status " + std::to_string(status) + ": " + out;
    return out;
}

std::string promtool_check(const std::string& text)
{
    int status;
    std::string out = run_on_document("/usr/bin/promtool check metrics <", text, status);
    return status == 0 ? out : "status " + std::to_string(status) + ": " + out;
}

std::string promtool_check_rules(const std::string& text)
{
    int status;
    std::string out = run_on_document("/usr/bin/promtool check rules", text, status);
    // What promtool prints on success is dropped here, while promtool_check returns remarks that
    // come with status 0.
    return status == 0 ? "" : "status " + std::to_string(status) + ": " + out;
}
