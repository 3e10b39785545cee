# Sourced by scripts/run and scripts/test: builds belong to whoever owns the working tree.
# Started as root on a tree that a normal user owns (through sudo, or su), the build steps
# run as that user, so the next run without root can still write its build folders.
# Needs $root (the tree's top folder).

tree_owner=$(stat -c '%U' "$root")

# Whether the commands here run as root on someone else's tree.
acting_for_owner() {
  [[ $(id -u) -eq 0 && "$tree_owner" != root ]]
}

# Runs a command as the tree's owner (as it is when that is who we are already).
as_tree_owner() {
  if acting_for_owner; then
    runuser -u "$tree_owner" -- "$@"
  else
    "$@"
  fi
}

# Gives the build folders back to the tree's owner: tests that need root (the network lab)
# leave files of their own in them.
return_build_to_owner() {
  if acting_for_owner && [[ -d "$root/build" ]]; then
    chown -R "$tree_owner": "$root/build"
  fi
}
