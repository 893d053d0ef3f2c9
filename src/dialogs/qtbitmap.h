#pragma once
// Hands a copy of a Bitmap to Qt for display.

#include <QImage>

#include "bitmap.h"

QImage ToQImage(const Bitmap& bitmap);
