# Copies FROM into the directory TO when FROM exists (the font may not be made yet).
if(EXISTS "${FROM}")
  file(COPY "${FROM}" DESTINATION "${TO}")
endif()
