// tavik-sweep: removes what runs of Tavik that died left in their staging folders, for the running program, which
// starts it so that a folder on a share that doesn't answer holds this process and never the program.
#include "base/staging_folders.h"

int main(int count, char** arguments) {
    return tavik::sweep_in_child(count, arguments);
}
