/*
 * Hands the command line to dorov::Main, whose result becomes the exit status.
 */
#include "dorov/program/program.h"

int main(int argc, char** argv) {
  return dorov::Main(argc, argv);
}
