/*
 * Lets start_program adjust the arguments before run_dskmount reads them.
 */
#include "mounter/dskmount.h"
#include "platform/platform.h"

using namespace odi;

int main(int argc, char** argv) {
    start_program(&argc, &argv);
    return run_dskmount(argc, argv);
}
