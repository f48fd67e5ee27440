/*
 * Marks classes for export while KELTOEXT_LIBRARY is defined, otherwise for import.
 */
#ifndef KELTOEXT_GLOBAL_H
#define KELTOEXT_GLOBAL_H

#include <QtCore/qglobal.h>

#if defined(KELTOEXT_LIBRARY)
#  define KELTOEXT_EXPORT Q_DECL_EXPORT
#else
#  define KELTOEXT_EXPORT Q_DECL_IMPORT
#endif

#endif
