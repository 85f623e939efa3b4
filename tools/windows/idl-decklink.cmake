# Copies the DeckLink SDK's interface definitions from SORGENTE to
# DESTINAZIONE, each with a line break added at its end (the SDK's files end
# without one, which widl's preprocessor cannot join to the next #include);
# nothing else changes. Run with cmake -P by the Windows build.
file(GLOB idl "${SORGENTE}/*.idl")
file(MAKE_DIRECTORY "${DESTINAZIONE}")
foreach(f ${idl})
  get_filename_component(nome "${f}" NAME)
  file(READ "${f}" testo)
  file(WRITE "${DESTINAZIONE}/${nome}" "${testo}\n")
endforeach()
