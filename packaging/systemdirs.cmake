# Where the files that belong to the system rather than to the package
# (systemd unit, sudoers drop-in) go for a given install prefix. Used at
# configure time for the package's conffiles and at install time, when the
# prefix given to "cmake --install --prefix" is known.
#
# dir relative: under the prefix, except that the prefix /usr puts it under
# / (/lib/systemd/system, /etc/sudoers.d), where Debian keeps them.
# dir absolute: used as it is.
function(tendwell_system_dir out dir prefix)
    if(IS_ABSOLUTE "${dir}")
        set(path "${dir}")
    elseif(prefix STREQUAL "/usr")
        set(path "/${dir}")
    else()
        set(path "${prefix}/${dir}")
    endif()
    set(${out} "${path}" PARENT_SCOPE)
endfunction()
