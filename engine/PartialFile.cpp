/*
 * Removes a held partial file, either when asked or when the guard is destroyed.
 */
#include "engine/PartialFile.h"

PartialFile::~PartialFile() { Remove(); }

void PartialFile::Remove() {
    if (item_) item_->Delete();
    // Dropping the reference makes a later Remove, or the destructor after one, do nothing.
    item_.reset();
}
