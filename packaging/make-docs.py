#!/usr/bin/env python3
"""Man pages and bash completion for the packages, made from the programs'
own help texts so that they never say anything the programs do not.

    make-docs.py DTMGRID OUTDIR

runs DTMGRID --help and DTMGRID COMMAND --help for every command listed
under "Subcommands:" and writes OUTDIR/man/dtmgrid.1.gz, one
OUTDIR/man/dtmgrid-COMMAND.1.gz a command, OUTDIR/man/dtmgrid-gis.1.gz and
OUTDIR/completion/dtmgrid (the options of each command, files elsewhere).
The pages are compressed without a name or time stamp, so that the same
programs give the same bytes."""
import gzip
import os
import re
import subprocess
import sys


def help_text(program, *args):
    run = subprocess.run([program, *args, "--help"], capture_output=True, text=True, check=True,
                         env={**os.environ, "LC_ALL": "C"})
    return run.stdout


def section(text, title):
    """The indented lines of a help section such as "Options:"."""
    lines, inside = [], False
    for line in text.splitlines():
        if line.strip() == title:
            inside = True
        elif inside and line and not line.startswith(" "):
            break
        elif inside:
            lines.append(line)
    return lines


def roff(line):
    """One help line as literal roff text."""
    line = line.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + line if line.startswith((".", "'")) else line


def man_page(name, summary, text, version, see_also):
    out = [f'.TH {name.upper()} 1 "" "dtmgrid {version}" "User Commands"',
           ".SH NAME", f"{roff(name)} \\- {roff(summary)}", ".SH DESCRIPTION", ".nf"]
    out += [roff(line) for line in text.rstrip("\n").splitlines()]
    out += [".fi", ".SH SEE ALSO", ",\n".join(f".BR {page} (1)" for page in see_also)]
    out += [".SH COPYRIGHT", "MIT licence: /usr/share/doc/dtmgrid/copyright"]
    return "\n".join(out) + "\n"


def write_gz(path, text):
    with open(path, "wb") as raw, gzip.GzipFile(filename="", mode="wb", fileobj=raw, mtime=0,
                                                compresslevel=9) as gz:
        gz.write(text.encode())


def completion(commands, options):
    cases = "\n".join(f"    {name}) opts='{' '.join(options[name])}' ;;" for name in commands)
    return f"""# bash completion for dtmgrid and dtmgrid-gis, made from their help texts
_dtmgrid() {{
  local cur="${{COMP_WORDS[COMP_CWORD]}}" command="" i opts
  for ((i = 1; i < COMP_CWORD; i++)); do
    case "${{COMP_WORDS[i]}}" in -*) ;; *) command="${{COMP_WORDS[i]}}"; break ;; esac
  done
  if [[ -z "$command" ]]; then
    COMPREPLY=($(compgen -W "{' '.join(commands)} --help --version" -- "$cur"))
    return
  fi
  case "$command" in
{cases}
    *) opts='' ;;
  esac
  if [[ "$cur" == -* ]]; then
    COMPREPLY=($(compgen -W "$opts" -- "$cur"))
  else
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
}}
complete -o filenames -F _dtmgrid dtmgrid dtmgrid-gis
"""


def main():
    program, outdir = sys.argv[1], sys.argv[2]
    version = subprocess.run([program, "--version"], capture_output=True, text=True,
                             check=True).stdout.split()[-1]
    top = help_text(program)
    commands, summaries = [], {}
    for line in section(top, "Subcommands:"):
        match = re.match(r"\s+(\S+)\s+(.*)", line)
        if match:
            commands.append(match.group(1))
            summaries[match.group(1)] = match.group(2)
    if not commands:
        sys.exit(f"make-docs.py: no subcommands in '{program} --help'")
    os.makedirs(f"{outdir}/man", exist_ok=True)
    os.makedirs(f"{outdir}/completion", exist_ok=True)
    pages = [f"dtmgrid-{name}" for name in commands]
    summary = top.splitlines()[0].split(": ", 1)[-1].rstrip(".")
    write_gz(f"{outdir}/man/dtmgrid.1.gz", man_page("dtmgrid", summary, top, version, ["dtmgrid-gis"] + pages))
    gis = ("runs every command of dtmgrid, with GDAL and Qt; dtmgrid hands the commands that need "
           "them over to it, so it is seldom run by hand")
    write_gz(f"{outdir}/man/dtmgrid-gis.1.gz",
             man_page("dtmgrid-gis", "the command line of dtmgrid with GDAL and Qt",
                      f"dtmgrid-gis {gis}.\nIt takes the same commands and options as dtmgrid(1).\n",
                      version, ["dtmgrid"]))
    options = {}
    for name in commands:
        text = help_text(program, name)
        opts = []
        for line in section(text, "Options:"):
            match = re.match(r"\s+(-\S+)", line)
            if match:
                opts += [o for o in match.group(1).split(",") if o.startswith("-")]
        options[name] = opts
        write_gz(f"{outdir}/man/dtmgrid-{name}.1.gz",
                 man_page(f"dtmgrid-{name}", summaries[name], text, version, ["dtmgrid"]))
    with open(f"{outdir}/completion/dtmgrid", "w") as out:
        out.write(completion(commands, options))


if __name__ == "__main__":
    main()
