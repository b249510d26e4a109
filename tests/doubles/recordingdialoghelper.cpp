#include "recordingdialoghelper.h"
