// `cmd /C batch-file [arguments...]`: runs a batch file the way the plugin runner starts ".bat" and
// ".cmd" entry points.

#include <iostream>
#include <string>
#include <vector>

#include "common/text.h"
#include "plugins/cmd/batch.h"

int main(int argc, char** argv) {
    if (argc < 3 || !tavelo::ascii_iequals(argv[1], "/C")) {
        std::cerr << "usage: cmd /C batch-file [arguments...]\n";
        return 1;
    }
    std::vector<std::string> args(argv + 3, argv + argc);
    int code = tavelo::batch::run_batch_file(argv[2], args, std::cout, std::cerr);
    // A Linux exit status keeps only 8 bits: 9009 would arrive as 49 and 256 as 0, a failure read as
    // success. Codes that do not fit are reported as 255.
    return code >= 0 && code <= 255 ? code : 255;
}
