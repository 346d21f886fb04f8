import { mount } from "../mount";
import { NotFoundPage } from "../pages/notfound/not_found_page";

mount(<NotFoundPage />, { frame: false });
