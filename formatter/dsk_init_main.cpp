/*
 * Runs dsk_init on the command line and hands its status to end_run.
 */
#include "formatter.h"

#include "../image_format/messages.h"

int main(int argc, char** argv) {
    end_run(run_dsk_init(argc, argv));
}
