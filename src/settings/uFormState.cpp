#include "uFormState.h"

TKelvaroFormState::TKelvaroFormState(QWidget* const* FormPtr) : FFormPtr(FormPtr) {}

QWidget* TKelvaroFormState::Form() const { return FFormPtr ? *FFormPtr : nullptr; }
