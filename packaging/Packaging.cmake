# What an installation holds beside the programs: manual pages, icons and
# shell completion; the Debian packages (debian/) add their documents. The
# programs' own install lines are in their folders (obrix_install_program,
# obrix_install_helper).

set(OBRIX_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)

# obrix_install_manual(NAME): packaging/man/NAME.1 (its @PROJECT_VERSION@
# filled in), compressed as Debian keeps manual pages, into share/man/man1.
# Nothing when there is no page.
# A page NAME.1.in is a template whose @COMMANDS@ is filled from the
# program's own --help texts (command-manual.sh), so it lists every command.
function(obrix_install_manual name)
    set(page ${OBRIX_PACKAGING_DIR}/man/${name}.1)
    set(template ${page}.in)
    set(out ${PROJECT_BINARY_DIR}/man/${name}.1.gz)
    if(EXISTS ${template})
        set(page ${PROJECT_BINARY_DIR}/man/${name}.1)
        add_custom_command(OUTPUT ${page}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
            COMMAND sh ${OBRIX_PACKAGING_DIR}/man/command-manual.sh $<TARGET_FILE:${name}>
                ${template} ${PROJECT_VERSION} > ${page}
            DEPENDS ${name} ${template} ${OBRIX_PACKAGING_DIR}/man/command-manual.sh VERBATIM)
    elseif(EXISTS ${page})
        configure_file(${page} ${PROJECT_BINARY_DIR}/man/${name}.1 @ONLY)
        set(page ${PROJECT_BINARY_DIR}/man/${name}.1)
    else()
        return()
    endif()
    add_custom_command(OUTPUT ${out}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
        COMMAND gzip -9n -c ${page} > ${out}
        DEPENDS ${page} VERBATIM)
    add_custom_target(${name}-manual ALL DEPENDS ${out})
    install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()

# The console's icon and the set file's icon in the hicolor theme: the SVG
# artwork and the PNG sizes drawn from it (scripts/make-icons.sh).
function(obrix_install_icons)
    install(DIRECTORY ${OBRIX_PACKAGING_DIR}/icons/hicolor
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
endfunction()

# Completion for bash, where bash-completion loads it on demand.
if(NOT OBRIX_CORE_ONLY)
    install(FILES ${OBRIX_PACKAGING_DIR}/completion/obrix.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME obrix)
endif()
