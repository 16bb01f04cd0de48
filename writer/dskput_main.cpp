/*
 * Runs dskput on the command line and passes its status to end_run.
 */
#include "../image_format/messages.h"
#include "file_writer.h"

int main(int argc, char** argv) {
    end_run(run_dskput(argc, argv));
}
