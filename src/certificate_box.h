#pragma once
// The box that tells of a refused certificate (certificate_refusal.h), in a widget application.

// Installs the box for tell_certificate_refused; the update dialog's file does so as the program starts.
void install_certificate_box();
